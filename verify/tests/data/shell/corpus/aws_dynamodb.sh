TABLE=orders
aws dynamodb create-table \
  --table-name $TABLE \
  --attribute-definitions AttributeName=pk,AttributeType=S AttributeName=sk,AttributeType=S \
  --key-schema AttributeName=pk,KeyType=HASH AttributeName=sk,KeyType=RANGE \
  --billing-mode PAY_PER_REQUEST
aws dynamodb wait table-exists --table-name $TABLE && aws dynamodb describe-table --table-name $TABLE --query 'Table.TableStatus'
