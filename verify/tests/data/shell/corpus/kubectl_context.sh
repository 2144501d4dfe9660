CLUSTER="arn:aws:eks:us-west-2:123456789012:cluster/demo"
aws eks update-kubeconfig --region us-west-2 --name demo
kubectl config use-context "$CLUSTER"
kubectl get nodes -o custom-columns=NAME:.metadata.name,STATUS:.status.conditions[-1].type
