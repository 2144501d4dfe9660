QUEUE_URL='https://sqs.us-east-1.amazonaws.com/123456789012/jobs'
aws sqs send-message --queue-url "$QUEUE_URL" --message-body '{"job": "resize", "size": 128}'
aws sqs get-queue-attributes --queue-url "$QUEUE_URL" --attribute-names All
