set -euo pipefail
ACCOUNT_ID="$(aws sts get-caller-identity --query Account --output text)"
REGION="eu-west-1"
REPO="web"
aws ecr get-login-password --region "$REGION" | docker login --username AWS --password-stdin "${ACCOUNT_ID}.dkr.ecr.${REGION}.amazonaws.com"
docker tag "$REPO:latest" "${ACCOUNT_ID}.dkr.ecr.${REGION}.amazonaws.com/$REPO:latest"
docker push "${ACCOUNT_ID}.dkr.ecr.${REGION}.amazonaws.com/$REPO:latest"
