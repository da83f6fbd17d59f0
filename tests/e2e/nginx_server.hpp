#pragma once
// nginx on 127.0.0.1 serving a folder, with a configuration of its own in a
// folder of the test's; stopped when dropped.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace mb::e2e {

class NginxServer {
public:
    static bool available();

    // Starts nginx serving `root`; its configuration, logs and temporary files go to `work`.
    NginxServer(const std::filesystem::path& root, const std::filesystem::path& work);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:<port>/"
    // How many requests nginx answered with 206 Partial Content.
    std::size_t partial_responses() const;

private:
    void stop();

    std::filesystem::path work_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace mb::e2e
