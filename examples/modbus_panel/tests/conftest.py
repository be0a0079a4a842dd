# The Modbus example's behaviour, on the panelsim plugin (CTest runs it on the example's image:
# panel_pytest(... ELF modbus_panel ...) in ../CMakeLists.txt).
import pytest

pytest_plugins = ["panelsim.pytest_plugin"]

# The SET button (screens.cpp).
SET = (260, 80)

# The slave on COM2 with its four readings, and the SCADA master on COM3 polling the panel,
# which is its slave 17.
SLAVE = "mbslave,address=1,holding:0=120,holding:1=215,holding:2=37,holding:3=1013"
SCADA = "mbmaster,slave=17,poll=input:0:4,poll=holding:0:1,every=100ms"
PORTS = {"COM2": SLAVE, "COM3": SCADA}


@pytest.fixture
def text_of(panel):
    return lambda name: next(w.text for w in panel.widgets() if w.name == name)
