#include "main/profile.h"

#include "main/config.h"

namespace kesa {

std::optional<std::filesystem::path> data_folder() {
  return PROFILE.data_folder(process_env(), config::APP_ID);
}

}  // namespace kesa
