#include "apps/window/guide/guide.hpp"

namespace vantorel::guide {

void guide_card(const ImRect&, uint32_t, bool&, ReceiverApp&, const EngineStatus&, std::optional<uint32_t>&) {}

}  // namespace vantorel::guide
