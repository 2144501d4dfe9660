PROJECT=shop
docker compose -p "$PROJECT" -f docker-compose.yml -f docker-compose.prod.yml up -d --build
docker compose -p "$PROJECT" ps
docker compose -p "$PROJECT" logs --no-color web >web.log
