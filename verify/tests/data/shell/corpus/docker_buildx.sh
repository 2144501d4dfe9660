REGISTRY=ghcr.io/acme
docker buildx create --use --name multiarch
docker buildx build \
  --platform linux/amd64,linux/arm64 \
  -t "${REGISTRY}/api:latest" \
  --push .
docker buildx imagetools inspect "${REGISTRY}/api:latest"
