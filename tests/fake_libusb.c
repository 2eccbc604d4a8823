/* A scripted stand-in for the libusb 0.1 library: the device tree and each device's answers come from
 * DSPCAL_FAKE_USB (see fake_libusb.h). Built twice: whole, and without usb_get_string_simple. */
#include "ports/usb_records.h"
#include "tests/fake_libusb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_MAX_UNITS 126 /* a descriptor's length byte (at most 255) covers 126 units after its header */
#define FAKE_LOG_SIZE 16384
#define FAKE_FAIL (-1000)

enum { ERROR_IO = -5, ERROR_PIPE = -32, ERROR_TIMEOUT = -110 };

struct fake_string {
    int present;
    int units;
    uint16_t unit[FAKE_MAX_UNITS];
};

struct fake_device {
    struct usb_device record; /* first, so the library's record and the device share an address */
    struct fake_device* all_next;
    struct fake_string strings[3]; /* by string index; 0 is unused */
    int open_fails;
    int simple_fails;
    int descriptor_fails;
    int descriptor_type;
    int descriptor_length; /* -1: what the string needs */
    int descriptor_got;    /* -1: the whole descriptor */
    long long serial;      /* FAKE_FAIL: the request fails */
    int serial_got;
    int channels; /* FAKE_FAIL: the request fails */
    int channels_got;
};

struct fake_bus {
    struct usb_bus record;
    struct fake_bus* all_next;
};

struct usb_dev_handle {
    struct fake_device* device;
};

static struct fake_bus* buses; /* every bus, newest first, for freeing */
static struct fake_bus* first_bus;
static struct fake_device* devices;
static int open_handles;
static int opened;
static int init_calls;
static char request_log[FAKE_LOG_SIZE];

static void free_tree(void)
{
    while (devices != NULL) {
        struct fake_device* next = devices->all_next;
        free(devices);
        devices = next;
    }
    while (buses != NULL) {
        struct fake_bus* next = buses->all_next;
        free(buses);
        buses = next;
    }
    first_bus = NULL;
}

__attribute__((destructor)) static void unload(void)
{
    free_tree();
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static void parse_text(struct fake_string* s, const char* text, size_t length)
{
    size_t i = 0;
    s->present = 1;
    s->units = 0;
    while (i < length && s->units < FAKE_MAX_UNITS) {
        if (text[i] == '\\' && i + 5 < length && text[i + 1] == 'u') {
            int value = 0, ok = 1, k;
            for (k = 2; k < 6; ++k) {
                int d = hex_digit(text[i + k]);
                ok = ok && d >= 0;
                value = value * 16 + (d < 0 ? 0 : d);
            }
            if (ok) {
                s->unit[s->units++] = (uint16_t)value;
                i += 6;
                continue;
            }
        }
        s->unit[s->units++] = (unsigned char)text[i++];
    }
}

static long long number_or_fail(const char* value)
{
    return strcmp(value, "fail") == 0 ? FAKE_FAIL : strtoll(value, NULL, 0);
}

static void apply_field(struct fake_device* d, const char* field, size_t length)
{
    const char* equals = memchr(field, '=', length);
    char key[32], value[64];
    size_t key_length, value_length;
    if (equals == NULL)
        return;
    key_length = (size_t)(equals - field);
    value_length = length - key_length - 1;
    if (key_length >= sizeof key)
        return;
    memcpy(key, field, key_length);
    key[key_length] = '\0';
    if (strcmp(key, "mfr") == 0) {
        parse_text(&d->strings[1], equals + 1, value_length);
        d->record.descriptor.iManufacturer = 1;
        return;
    }
    if (strcmp(key, "prod") == 0) {
        parse_text(&d->strings[2], equals + 1, value_length);
        d->record.descriptor.iProduct = 2;
        return;
    }
    if (value_length >= sizeof value)
        return;
    memcpy(value, equals + 1, value_length);
    value[value_length] = '\0';
    if (strcmp(key, "vid") == 0)
        d->record.descriptor.idVendor = (uint16_t)strtol(value, NULL, 16);
    else if (strcmp(key, "mfr_index") == 0)
        d->record.descriptor.iManufacturer = (uint8_t)atoi(value);
    else if (strcmp(key, "prod_index") == 0)
        d->record.descriptor.iProduct = (uint8_t)atoi(value);
    else if (strcmp(key, "open") == 0)
        d->open_fails = 1;
    else if (strcmp(key, "simple") == 0)
        d->simple_fails = 1;
    else if (strcmp(key, "desc") == 0)
        d->descriptor_fails = 1;
    else if (strcmp(key, "desc_type") == 0)
        d->descriptor_type = atoi(value);
    else if (strcmp(key, "desc_len") == 0)
        d->descriptor_length = atoi(value);
    else if (strcmp(key, "desc_got") == 0)
        d->descriptor_got = atoi(value);
    else if (strcmp(key, "serial") == 0)
        d->serial = number_or_fail(value);
    else if (strcmp(key, "serial_got") == 0)
        d->serial_got = atoi(value);
    else if (strcmp(key, "channels") == 0)
        d->channels = (int)number_or_fail(value);
    else if (strcmp(key, "channels_got") == 0)
        d->channels_got = atoi(value);
}

static struct fake_bus* add_bus(struct fake_bus** last)
{
    struct fake_bus* bus = calloc(1, sizeof *bus);
    if (bus == NULL)
        abort();
    bus->all_next = buses;
    buses = bus;
    if (first_bus == NULL)
        first_bus = bus;
    if (*last != NULL) {
        (*last)->record.next = &bus->record;
        bus->record.prev = &(*last)->record;
    }
    *last = bus;
    return bus;
}

static void add_device(struct fake_bus* bus, struct fake_device** last, const char* line, size_t length)
{
    struct fake_device* d = calloc(1, sizeof *d);
    const char* field = line;
    const char* end = line + length;
    if (d == NULL)
        abort();
    d->record.descriptor.bLength = 18;
    d->record.descriptor.bDescriptorType = 1;
    d->record.descriptor.idVendor = 0x16C0;
    d->record.bus = &bus->record;
    d->descriptor_type = 3;
    d->descriptor_length = -1;
    d->descriptor_got = -1;
    d->serial_got = 8;
    d->channels_got = 1;
    while (field < end) {
        const char* stop = memchr(field, ';', (size_t)(end - field));
        if (stop == NULL)
            stop = end;
        apply_field(d, field, (size_t)(stop - field));
        field = stop + 1;
    }
    d->all_next = devices;
    devices = d;
    if (*last == NULL || (*last)->record.bus != &bus->record) {
        bus->record.devices = &d->record;
    } else {
        (*last)->record.next = &d->record;
        d->record.prev = &(*last)->record;
    }
    *last = d;
}

static void build_tree(void)
{
    const char* script = getenv("DSPCAL_FAKE_USB");
    struct fake_bus* last_bus = NULL;
    struct fake_device* last_device = NULL;
    free_tree();
    while (script != NULL && *script != '\0') {
        const char* stop = strchr(script, '\n');
        size_t length = stop != NULL ? (size_t)(stop - script) : strlen(script);
        if (length == 3 && strncmp(script, "bus", 3) == 0) {
            add_bus(&last_bus);
        } else if (length >= 3 && strncmp(script, "dev", 3) == 0) {
            if (last_bus == NULL)
                add_bus(&last_bus);
            add_device(last_bus, &last_device, script + 3, length - 3);
        }
        script = stop != NULL ? stop + 1 : script + length;
    }
}

static struct fake_string* string_of(struct usb_dev_handle* handle, int index)
{
    if (handle == NULL || index < 1 || index > 2 || !handle->device->strings[index].present)
        return NULL;
    return &handle->device->strings[index];
}

static void log_request(int requesttype, int request, int value, int index, int size, int timeout)
{
    size_t used = strlen(request_log);
    snprintf(request_log + used, sizeof request_log - used, "rt=%02x req=%d value=%04x index=%04x size=%d timeout=%d\n",
             requesttype, request, value, index, size, timeout);
}

static int copy_reply(char* bytes, int size, const unsigned char* reply, int got)
{
    if (got > size)
        got = size;
    if (got > 0)
        memcpy(bytes, reply, (size_t)got);
    return got;
}

static int string_descriptor(struct usb_dev_handle* handle, int index, char* bytes, int size)
{
    struct fake_device* d = handle->device;
    struct fake_string* s = string_of(handle, index);
    unsigned char reply[512];
    int natural, got, i;
    if (d->descriptor_fails)
        return ERROR_IO;
    if (s == NULL)
        return ERROR_PIPE;
    natural = 2 + 2 * s->units;
    reply[0] = (unsigned char)(d->descriptor_length >= 0 ? d->descriptor_length : natural);
    reply[1] = (unsigned char)d->descriptor_type;
    for (i = 0; i < s->units; ++i) {
        reply[2 + 2 * i] = (unsigned char)(s->unit[i] & 0xFF);
        reply[3 + 2 * i] = (unsigned char)(s->unit[i] >> 8);
    }
    got = d->descriptor_got >= 0 ? d->descriptor_got : natural;
    if (got > (int)sizeof reply)
        got = (int)sizeof reply;
    for (i = natural; i < got; ++i)
        reply[i] = (i % 2) == 0 ? 'Z' : 0;
    return copy_reply(bytes, size, reply, got);
}

void usb_init(void)
{
    ++init_calls;
}

int usb_find_busses(void)
{
    build_tree();
    return 0;
}

int usb_find_devices(void)
{
    return 0;
}

struct usb_bus* usb_get_busses(void)
{
    return first_bus != NULL ? &first_bus->record : NULL;
}

usb_dev_handle* usb_open(struct usb_device* device)
{
    struct fake_device* d = (struct fake_device*)device;
    struct usb_dev_handle* handle;
    if (d == NULL || d->open_fails)
        return NULL;
    handle = malloc(sizeof *handle);
    if (handle == NULL)
        return NULL;
    handle->device = d;
    ++open_handles;
    ++opened;
    return handle;
}

int usb_close(usb_dev_handle* handle)
{
    if (handle == NULL)
        return ERROR_IO;
    free(handle);
    --open_handles;
    return 0;
}

#ifndef FAKE_LIBUSB_WITHOUT_STRING_SIMPLE
int usb_get_string_simple(usb_dev_handle* handle, int index, char* buffer, size_t length)
{
    struct fake_string* s = string_of(handle, index);
    size_t stored = 0;
    int i;
    if (handle != NULL && handle->device->simple_fails)
        return ERROR_IO;
    if (s == NULL)
        return ERROR_PIPE;
    if (length == 0)
        return ERROR_IO;
    for (i = 0; i < s->units && stored + 1 < length; ++i)
        buffer[stored++] = s->unit[i] > 0xFF ? '?' : (char)s->unit[i];
    buffer[stored] = '\0';
    return (int)stored;
}
#endif

int usb_control_msg(usb_dev_handle* handle, int requesttype, int request, int value, int index, char* bytes,
                    int size, int timeout)
{
    unsigned char reply[8] = {0};
    struct fake_device* d;
    log_request(requesttype, request, value, index, size, timeout);
    if (handle == NULL)
        return ERROR_IO;
    d = handle->device;
    if (requesttype == 0x80 && request == 6 && (value >> 8) == 3)
        return string_descriptor(handle, value & 0xFF, bytes, size);
    if (requesttype == 0xC0 && request == 32) {
        unsigned long long serial = (unsigned long long)d->serial;
        int i;
        if (d->serial == FAKE_FAIL)
            return ERROR_TIMEOUT;
        for (i = 0; i < 4; ++i)
            reply[i] = (unsigned char)(serial >> (8 * i));
        return copy_reply(bytes, size, reply, d->serial_got);
    }
    if (requesttype == 0xC0 && request == 35) {
        if (d->channels == FAKE_FAIL)
            return ERROR_TIMEOUT;
        reply[0] = (unsigned char)d->channels;
        return copy_reply(bytes, size, reply, d->channels_got);
    }
    return ERROR_PIPE;
}

int fake_usb_open_handles(void)
{
    return open_handles;
}

int fake_usb_opened(void)
{
    return opened;
}

int fake_usb_init_calls(void)
{
    return init_calls;
}

const char* fake_usb_log(void)
{
    return request_log;
}
