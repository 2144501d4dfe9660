OUT=report.txt
aws iam list-users --output json > users.json
aws iam get-account-summary >>"$OUT" 2>/dev/null
kubectl get events --sort-by=.lastTimestamp 2>&1 | tail -n 20
docker inspect nginx:latest >/dev/null 2>&1 && echo "이미지 있음"
