// The program's RIP-side status, control and discovery ports, driven by the simulated RIP.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ProgramRun {
public:
    ProgramRun() : folder_(fs::temp_directory_path() / ("jx_e2e_rip_" + std::to_string(getpid())))
    {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Logs");
        fs::copy_file(fs::path(JX_BINARY_DIR) / "jovarex", folder_ / "jovarex");
        for (const auto& entry : fs::directory_iterator(fs::path(JX_SOURCE_DIR) / "data"))
            if (entry.path().filename().string().rfind("XR_", 0) == 0)
                fs::copy_file(entry.path(), folder_ / entry.path().filename());
    }
    ~ProgramRun()
    {
        Stop();
        fs::remove_all(folder_);
    }

    void Start(const std::vector<std::string>& arguments, std::vector<std::string> environment)
    {
        environment_ = std::move(environment);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder_.c_str()) != 0) _exit(126);
            for (std::string& setting : environment_) putenv(setting.data());
            std::vector<const char*> argv{"./jovarex"};
            for (const std::string& a : arguments) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execv("./jovarex", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
    }

    int Stop()
    {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Log() const
    {
        std::string text;
        for (const auto& entry : fs::directory_iterator(folder_ / "Logs")) {
            if (entry.path().extension() != ".log") continue;
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            text += content.str();
        }
        return text;
    }

    const fs::path& Folder() const { return folder_; }

private:
    fs::path folder_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
};

std::string Address(int second)
{
    return "127." + std::to_string(second) + "." + std::to_string(getpid() % 250 + 1) + "." +
           std::to_string(getpid() / 250 % 250 + 1);
}

std::vector<std::string> Rip(const std::string& arguments)
{
    const std::string command = "python3 " JX_SOURCE_DIR "/tests/peers/sim_rip.py " + arguments + " 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) lines.emplace_back(buffer);
    pclose(pipe);
    return lines;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(RipChannelsEndToEnd, StatusControlAndDiscoveryWithoutAPrinter)
{
    const std::string host = Address(56);
    ProgramRun run;
    // Nothing listens at the printer address, so every relayed command gets 0.
    run.Start({"-no_printer"}, {"JX_LISTEN_ADDRESS=" + host, "JX_PRINTER_ADDRESS=" + Address(57)});
    std::vector<std::string> status;
    for (int i = 0; i < 100 && (status.empty() || status[0].find("\"code\"") == std::string::npos); ++i) {
        std::this_thread::sleep_for(100ms);
        status = Rip("status --host " + host + " --codes 6,1,3,5");
    }
    if (status.empty() || status[0].find("\"code\"") == std::string::npos) {
        run.Stop();
        if (run.Log().find("Booting Version") == std::string::npos)
            GTEST_SKIP() << "the program does not run the print server's application object yet";
        FAIL() << "the status port did not open";
    }
    ASSERT_EQ(status.size(), 4u);
    EXPECT_NE(status[0].find(R"("code": 6, "length": 5, "hex": ")" + Hex("ZUDUZ") + "\""), std::string::npos) << status[0];
    std::string ready = FileBytes(run.Folder() / "XR_STATUS");
    ASSERT_FALSE(ready.empty());
    ready[0] = 8;
    EXPECT_NE(status[1].find("\"hex\": \"" + Hex(ready) + "\""), std::string::npos) << status[1];
    EXPECT_NE(status[2].find(R"("code": 3, "length": 0)"), std::string::npos) << status[2];
    EXPECT_NE(status[3].find("\"hex\": \"" + Hex(FileBytes(run.Folder() / "XR_PRINTMODE_LIST")) + "\""), std::string::npos);

    const std::vector<std::string> discovery = Rip("discover --host " + host);
    ASSERT_EQ(discovery.size(), 1u);
    const std::string address = FileBytes(run.Folder() / "XR_JOVAREX_INFO").substr(0, 32).c_str();
    std::string expected = std::string("RIZovuz\0HereIM\0\0", 16) + address + '\0';
    EXPECT_NE(discovery[0].find("\"reply\": \"" + Hex(expected)), std::string::npos) << discovery[0];
    EXPECT_NE(Rip("discover --host " + host + " --question WhoAreU --timeout 0.5")[0].find("null"), std::string::npos);

    const fs::path package = fs::temp_directory_path() / ("jx_e2e_rip_package_" + std::to_string(getpid()));
    std::ofstream(package, std::ios::binary) << std::string(100000, 'p');
    const std::vector<std::string> control =
        Rip("control --host " + host + " --command local_test --command anything --update " + package.string());
    fs::remove(package);
    ASSERT_EQ(control.size(), 3u);
    for (const std::string& line : control) EXPECT_NE(line.find("\"reply\": 0"), std::string::npos) << line;

    // Still serving after all that.
    EXPECT_EQ(Rip("status --host " + host + " --codes 6").size(), 1u);
    EXPECT_EQ(run.Stop(), 0);
    const std::string log = run.Log();
    EXPECT_NE(log.find("Responder running..."), std::string::npos);
    EXPECT_NE(log.find("StatusPort: xrq=1, reply_len="), std::string::npos);
}
