TAG=v1.2.0
gh release create "$TAG" ./dist/*.tar.gz --title "Release $TAG" --notes "버그 수정과 성능 개선"
gh release view "$TAG" --json assets --jq '.assets[].name'
