docker system df
docker image prune -af --filter "until=168h" >/dev/null
docker ps -a --filter status=exited --format '{{.ID}} {{.Names}}'
