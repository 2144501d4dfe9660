DEPLOY=api-server
NS=prod
kubectl -n $NS set image deployment/$DEPLOY api=registry.example.com/api:1.4.2 && \
  kubectl -n $NS rollout status deployment/$DEPLOY --timeout=120s
kubectl -n $NS get pods -l app=$DEPLOY -o wide
