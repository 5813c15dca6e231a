// set, rm, mknode, mv and apply.
#include "commands.h"
#include "tool_error.h"

namespace tovu::tool {

int cmd_set(const std::string &, const std::string &, const std::string &, ValueType,
            const std::vector<std::string> &, const std::string &) {
    throw ToolError(kUsage, "", "set: not built yet");
}
int cmd_rm(const std::string &, const std::string &, const std::string &, const std::string &) {
    throw ToolError(kUsage, "", "rm: not built yet");
}
int cmd_mknode(const std::string &, const std::string &, bool, const std::string &) {
    throw ToolError(kUsage, "", "mknode: not built yet");
}
int cmd_mv(const std::string &, const std::string &, const std::string &, const std::string &) {
    throw ToolError(kUsage, "", "mv: not built yet");
}
int cmd_apply(const std::string &, const std::vector<std::string> &, const std::string &) {
    throw ToolError(kUsage, "", "apply: not built yet");
}

}  // namespace tovu::tool
