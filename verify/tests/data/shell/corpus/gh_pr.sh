BRANCH=feature/login
gh pr create --base main --head "$BRANCH" \
  --title "feat: 로그인 화면 추가" \
  --body "Closes #42" --label enhancement --reviewer octocat
gh pr checks "$BRANCH" --watch
gh pr merge "$BRANCH" --squash --delete-branch
