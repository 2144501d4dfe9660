set -e
CLUSTER=demo
REGION=us-west-2
aws eks describe-cluster --name "$CLUSTER" --region "$REGION" --query cluster.status --output text
aws eks update-kubeconfig --name "$CLUSTER" --region "$REGION" && kubectl get ns
helm list -A | grep -v STATUS || true
kubectl get pods -A -o json | grep -c '"phase": "Running"' || true
