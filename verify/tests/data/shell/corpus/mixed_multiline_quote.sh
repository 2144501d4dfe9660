aws ssm send-command --document-name "AWS-RunShellScript" \
  --targets "Key=tag:Role,Values=web" \
  --parameters 'commands=["sudo systemctl restart nginx",
"sudo systemctl status nginx"]'
aws ssm list-command-invocations --details --max-items 3
