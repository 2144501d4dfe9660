cat <<'YAML' > values.yaml
replicaCount: 3
image:
  repository: nginx
  tag: "1.25"
YAML
helm lint ./chart -f values.yaml
helm template my-release ./chart -f values.yaml --namespace web > rendered.yaml
helm install my-release ./chart -f values.yaml --namespace web --wait --timeout 5m0s
