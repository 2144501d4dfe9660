LOG_GROUP="/aws/lambda/my-function"
aws logs tail "$LOG_GROUP" --since 1h --follow=false > recent.log 2>&1
aws logs describe-log-streams --log-group-name "$LOG_GROUP" --order-by LastEventTime --descending --max-items 5
