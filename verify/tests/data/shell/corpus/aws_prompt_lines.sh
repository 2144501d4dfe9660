# 현재 자격 증명을 확인합니다
aws sts get-caller-identity   # 계정 ID 확인
aws configure list
