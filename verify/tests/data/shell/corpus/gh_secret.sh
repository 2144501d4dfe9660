REPO="my-org/infra"
gh secret set AWS_ROLE_ARN --repo "$REPO" --body "arn:aws:iam::123456789012:role/gha-deploy"
gh variable set AWS_REGION --repo "$REPO" --body ap-northeast-2
gh workflow run deploy.yml --repo "$REPO" --ref main -f environment=prod
gh run list --repo "$REPO" --workflow deploy.yml --limit 5
