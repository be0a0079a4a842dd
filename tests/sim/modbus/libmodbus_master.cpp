// A Modbus RTU master of libmodbus, the panel its slave on a serial line (a pty):
//     libmodbus_master PATH SLAVE
// reads its input registers 0 to 3, writes 250 to holding register 0 and reads it back, and
// asks for a table and a function the panel does not serve. One line per step, on standard output;
// exit status 0 when every step ran.
#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

void say(const char* what, int result) {
    if (result < 0) {
        std::printf("%s: %s\n", what, modbus_strerror(errno));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: libmodbus_master PATH SLAVE\n");
        return 2;
    }
    modbus_t* ctx = modbus_new_rtu(argv[1], 19200, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, std::atoi(argv[2])) != 0 ||
        modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus_master: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 2, 0);
    uint16_t input[4] = {};
    const int read = modbus_read_input_registers(ctx, 0, 4, input);
    say("input", read);
    if (read == 4) {
        std::printf("input %u %u %u %u\n", input[0], input[1], input[2], input[3]);
    }
    say("write", modbus_write_register(ctx, 0, 250));
    uint16_t holding = 0;
    if (modbus_read_registers(ctx, 0, 1, &holding) == 1) {
        std::printf("holding %u\n", holding);
    }
    uint8_t coils[8] = {};
    say("coils", modbus_read_bits(ctx, 0, 8, coils));
    uint8_t id[MODBUS_MAX_PDU_LENGTH] = {};
    say("report slave id", modbus_report_slave_id(ctx, sizeof id, id));
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
