CHART_VERSION=0.3.1
helm package ./mychart --version "$CHART_VERSION"
helm push "mychart-${CHART_VERSION}.tgz" oci://registry.example.com/charts
helm show values oci://registry.example.com/charts/mychart --version "$CHART_VERSION"
