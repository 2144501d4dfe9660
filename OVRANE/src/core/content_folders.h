// The content installer as the program assembles it: its folder tests are the
// program's own resolvers, so that a pack counts as present wherever the
// program would find its content (a set folder, or any default place of the
// model host, the embedder and the knowledge base).
#pragma once

#include "core/engine_services.h"
#include "ovrane/content/content_installer.h"

#include <memory>

namespace ovrane::app {

// The installer's environment over `services`, which it keeps.
content::ContentInstaller::Environment contentEnvironment(std::shared_ptr<const EngineServices> services);

}  // namespace ovrane::app
