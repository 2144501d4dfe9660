RELEASE=ingress-nginx
NAMESPACE=ingress-nginx
helm repo add ingress-nginx https://kubernetes.github.io/ingress-nginx
helm repo update
helm upgrade --install "$RELEASE" ingress-nginx/ingress-nginx \
  --namespace "$NAMESPACE" --create-namespace \
  --set controller.replicaCount=2 \
  --set-string controller.podAnnotations."prometheus\.io/scrape"=true \
  --version 4.10.0
helm status "$RELEASE" -n "$NAMESPACE"
