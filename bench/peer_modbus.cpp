/*
 * Times register reads between two libmodbus endpoints joined by a pty. The process forks: the
 * child answers on the pty's master side, while the parent opens the slave side by path as its
 * serial port and times the reads. The child is killed and reaped once the reads end or connecting
 * fails.
 */
#include "peer_modbus.h"

#include <modbus.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace klv05::bench {
namespace {

constexpr int kSlaveId = 1;
constexpr int kRegisters = 8;

// Child process: serve requests on the pty master until the parent kills us.
[[noreturn]] void ServeSlave(int masterFd)
{
    // The device name is never opened: modbus_connect is not called here, and modbus_set_socket
    // supplies the pty descriptor instead.
    modbus_t* ctx = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
    modbus_mapping_t* map = ctx ? modbus_mapping_new(0, 0, kRegisters, 0) : nullptr;
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    if (!ctx || !map)
        _exit(1);
    for (int i = 0; i < kRegisters; ++i)
        map->tab_registers[i] = uint16_t(0x1000 + i);
    modbus_set_slave(ctx, kSlaveId);
    modbus_set_socket(ctx, masterFd);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        // A bad CRC or a timeout keeps the loop going; other errors end the child.
        const int rc = modbus_receive(ctx, query);
        if (rc > 0)
            modbus_reply(ctx, query, rc, map);
        else if (rc < 0 && errno != EMBBADCRC && errno != ETIMEDOUT)
            _exit(0);
    }
}

} // namespace

RunFigures RunModbusPeer(int exchanges, std::string& error)
{
    const int masterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0 || grantpt(masterFd) != 0 || unlockpt(masterFd) != 0) {
        error = std::string("pty: ") + strerror(errno);
        return {};
    }
    termios raw{};
    tcgetattr(masterFd, &raw);
    cfmakeraw(&raw);
    tcsetattr(masterFd, TCSANOW, &raw);
    // ptsname returns a static buffer, so the path is copied.
    const std::string slavePath = ptsname(masterFd);

    const pid_t child = fork();
    if (child == 0)
        ServeSlave(masterFd);
    close(masterFd);
    if (child < 0) {
        error = std::string("fork: ") + strerror(errno);
        return {};
    }

    RunFigures figures;
    modbus_t* ctx = modbus_new_rtu(slavePath.c_str(), 115200, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        error = "modbus master: " + std::string(modbus_strerror(errno));
    } else {
        modbus_set_slave(ctx, kSlaveId);
        modbus_set_response_timeout(ctx, 0, 500'000);
        uint16_t regs[kRegisters];
        // An exchange succeeds only with all 8 registers read and the last holding 0x1000 + 7.
        figures = TimeExchanges(exchanges, [&] {
            return modbus_read_registers(ctx, 0, kRegisters, regs) == kRegisters &&
                   regs[7] == 0x1007;
        });
        modbus_close(ctx);
    }
    // Also frees a context whose connect failed.
    if (ctx)
        modbus_free(ctx);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return figures;
}

} // namespace klv05::bench
