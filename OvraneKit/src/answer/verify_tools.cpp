/*
 * Holds the list of tool names, their display titles and the lookup of a tool's path. A tool added
 * to all() needs an entry in title() too, or only its bare name is shown.
 */
#include "ovrane/kit/answer/verify_tools.h"

#include "ovrane/kit/system/platform.h"

#include <utility>

namespace ovrane {

namespace VerifyTools {

const std::vector<std::string>& all() {
    // Allocated once and never deleted, so the reference stays valid even while other statics are
    // destroyed at exit.
    static const auto& tools = *new std::vector<std::string>{"terraform", "kubeconform", "helm",   "aws",
                                                "actionlint", "hadolint",   "docker", "gh"};
    return tools;
}

std::string title(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> titles[] = {
        {"terraform", "terraform validate · Terraform"},
        {"kubeconform", "kubeconform · 쿠버네티스 매니페스트"},
        {"helm", "helm · Helm 명령과 옵션"},
        {"aws", "AWS CLI · 명령과 옵션"},
        {"actionlint", "actionlint · GitHub Actions"},
        {"hadolint", "hadolint · Dockerfile"},
        {"docker", "docker · Compose 파일과 명령"},
        {"gh", "gh · GitHub CLI 명령"},
    };
    for (const auto& [tool, title] : titles)
        if (tool == name) return std::string(title);
    // A name without an entry serves as its own title.
    return std::string(name);
}

std::optional<std::string> path(std::string_view of, const std::optional<std::string>& searchPath) {
    return sys::Platform::find(of, searchPath);
}

}  // namespace VerifyTools

}  // namespace ovrane
