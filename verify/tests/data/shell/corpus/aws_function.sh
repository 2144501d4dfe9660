#!/usr/bin/env bash
set -euo pipefail

sync_site() {
  local bucket="$1"
  aws s3 sync ./public "s3://$bucket" --delete --exclude "*.map"
  aws cloudfront create-invalidation --distribution-id "$2" --paths "/*"
}

sync_site my-site-bucket E1ABCDEF2GHIJ
