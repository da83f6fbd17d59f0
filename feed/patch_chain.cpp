/*
 * Builds the ordered list of patches that leads from a given content version to the feed's latest
 * version. Each step takes a patch whose base is the current version, then moves to that patch's
 * version.
 */
#include "feed/records.hpp"

#include <fmt/format.h>

namespace mb {

Result<std::vector<const PatchRef*>> patch_chain(const Feed& feed, ContentVersion from) {
    std::vector<const PatchRef*> chain;
    ContentVersion current = from;
    while (current != feed.latest) {
        const PatchRef* next = nullptr;
        // First match wins: if two patches share a base, the one earlier in feed.patches is always
        // taken. When from already equals latest, the loop never runs and the chain is empty.
        for (const PatchRef& patch : feed.patches) {
            if (patch.base == current) {
                next = &patch;
                break;
            }
        }
        if (next == nullptr) {
            return fail_message(fmt::format("the {} feed has no patch from {} (it is at {})", feed.channel,
                                            display_content_version(current), display_content_version(feed.latest)));
        }
        // A chain may use each patch once; more steps than patches means a loop.
        if (chain.size() == feed.patches.size()) return fail_message("the feed's patches loop");
        chain.push_back(next);
        current = next->version;
    }
    return chain;
}

}  // namespace mb
