DESC="한국어 설명: 데이터 버킷"
aws s3api put-bucket-tagging --bucket data-kr \
  --tagging "TagSet=[{Key=설명,Value=$DESC}]"
gh issue create --title "버그: 로그인 실패 😢" --body "재현 방법은 아래와 같습니다"
