docker run --rm -v "$(pwd)":/work -w /work hadolint/hadolint hadolint Dockerfile
docker volume create pgdata && docker run -d --name pg -v pgdata:/var/lib/postgresql/data -e POSTGRES_PASSWORD=example postgres:16
