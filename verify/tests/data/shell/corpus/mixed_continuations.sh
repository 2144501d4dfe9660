aws ecs update-service \
	--cluster prod \
	--service web \
	--force-new-deployment \
	--desired-count 3
aws ecs wait services-stable --cluster prod --services web; echo "배포 완료"
