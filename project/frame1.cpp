#include "project/frame1.h"

#include "project/dict.h"
#include "project/frame0.h"

extern "C" {

GrContext globalContext = {};

void _frame1(void) {
    var_table_init();
    FreeCurrentFrame();
    _CurrentFrame = 1;
    InitWidget1();
}

void FreeCurrentFrame(void) {
    if (_CurrentFrame == 1) {
        FreeWidget1();
    }
}

void FreeWidget1(void) {}
void InitWidget1(void) {}
void OnFrame12Paint(Widget*, GrContext*) {}
void renderFrame12Vector(GrContext*, int32_t, int32_t) {}

} // extern "C"
