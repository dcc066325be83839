/* Every declaration of the public header, used from C. */
#include <vuve.h>

static int32_t on_device(_DSDEVICE *dev) { return dev != 0; }
static int32_t on_progress(int32_t code, int32_t a, int32_t b, void *context)
{
    (void)context;
    return code + a + b >= 0;
}

int main(int argc, char **argv)
{
    _DSDEVICE dev = {0};
    _IPREPORT report;
    int32_t handle = 0;
    (void)argv;
    if (argc > 100) {
        /* Never run: referenced so that the link must resolve them. */
        vuve_search(0, on_device);
        vuve_open(&dev, &handle);
        vuve_set_callback(handle, on_progress, 0);
        vuve_report_poll(0, &report);
        return (int)model_features(dev.id, dev.model);
    }
    return sizeof(_DSDEVICE) == 45 && sizeof(_IPREPORT) == 69 ? 0 : 1;
}
