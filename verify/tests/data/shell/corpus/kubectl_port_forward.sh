POD=web-0
kubectl logs "$POD" -c nginx --tail=50; kubectl describe pod "$POD"
# shellcheck disable=SC2016
kubectl exec -it "$POD" -- sh -c 'echo "hello from $(hostname)"'
