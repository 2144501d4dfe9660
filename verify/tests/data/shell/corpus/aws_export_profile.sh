export AWS_PROFILE=dev
export AWS_DEFAULT_REGION=us-east-1
aws ec2 describe-instances \
    --filters "Name=instance-state-name,Values=running" \
    --query 'Reservations[].Instances[].{ID:InstanceId,Type:InstanceType}' \
    --output table --profile "$AWS_PROFILE" --region "$AWS_DEFAULT_REGION"
