ENVIRONMENT=staging
STACK="app-${ENVIRONMENT}"
aws cloudformation deploy --template-file template.yaml --stack-name "$STACK" \
  --parameter-overrides Env="${ENVIRONMENT}" InstanceType="${INSTANCE_TYPE:-t3.micro}" \
  --capabilities CAPABILITY_NAMED_IAM
aws cloudformation describe-stacks --stack-name "$STACK" --query "Stacks[0].Outputs"
