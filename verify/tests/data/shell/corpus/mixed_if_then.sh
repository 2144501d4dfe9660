NS=staging
if kubectl get namespace "$NS"; then
  helm upgrade --install api ./api -n "$NS"
fi
aws s3 cp ./build.zip "s3://artifacts-bucket/$NS/build.zip" --sse AES256
