kubectl create secret generic db-credentials \
  --from-literal=username=admin \
  --from-literal='password=S3cr3t!pass' \
  --namespace default
kubectl get secret db-credentials -o jsonpath='{.data.username}' | base64 --decode
