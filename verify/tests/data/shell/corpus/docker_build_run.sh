IMAGE=myapp
TAG=1.0.3
docker build -t "$IMAGE:$TAG" --build-arg NODE_ENV=production -f Dockerfile .
docker run -d --name "$IMAGE" -p 8080:80 \
  -e "DATABASE_URL=postgres://app:secret@db:5432/app" \
  --restart unless-stopped \
  "$IMAGE:$TAG"
docker logs -f --tail 100 "$IMAGE" 2>&1 | grep -i error
