OWNER=octo-org
gh api "repos/$OWNER/hello/actions/runs?per_page=5" --jq '.workflow_runs[] | {id, status}'
gh api graphql -f query='query { viewer { login } }'
