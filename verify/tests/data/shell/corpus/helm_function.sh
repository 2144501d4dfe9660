deploy_chart() {
  local release=$1
  local chart=$2
  helm upgrade --install "$release" "$chart" --namespace "${3}" --atomic
}

deploy_chart prometheus prometheus-community/prometheus monitoring
deploy_chart grafana grafana/grafana monitoring
helm list -n monitoring
