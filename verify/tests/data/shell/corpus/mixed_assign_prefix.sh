AWS_PAGER="" aws s3api list-buckets --query "Buckets[].Name"
KUBECONFIG=./kubeconfig kubectl get svc
DOCKER_BUILDKIT=1 docker build --secret id=npmrc,src=.npmrc -t app .
