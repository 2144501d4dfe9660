NAMESPACE=payments
kubectl create namespace "$NAMESPACE" --dry-run=client -o yaml | kubectl apply -f -
kubectl apply -n "$NAMESPACE" -f - <<EOF2
apiVersion: v1
kind: ConfigMap
metadata:
  name: app-config
data:
  LOG_LEVEL: info
EOF2
kubectl get configmap app-config -n "$NAMESPACE" -o yaml
