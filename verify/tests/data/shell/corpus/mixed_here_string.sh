grep -c beta <<< "alpha beta"
helm get values api -n prod -o yaml
VAL=$((1<<4))
kubectl scale deploy/api --replicas="$VAL"
docker inspect -f '{{.State.Status}}' db
