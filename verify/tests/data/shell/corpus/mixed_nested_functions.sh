log() {
  echo "[$(date +%H:%M:%S)] $*"
}

push_image() {
  docker tag "$1" "registry.example.com/$1"
  docker push "registry.example.com/$1"
}

release() {
  push_image "$1"
  helm upgrade --install "$2" ./chart --set image.tag="$1"
}

release web:2.0 web
kubectl rollout status deploy/web
