/* A C client of the installed device module, built only with pkg-config: creates a context for
   CLASSKEY, adds a source per ADDRESS, prints each message it receives as
   "PRIMARY SECONDARY KIND ERRORS HEXTEXT", stops after COUNT messages or SECONDS, and deletes
   the context. Exit 0 when COUNT messages came and the context was deleted. */
#include <recvdev/recvdev.h>
#include <winplat/message_loop.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int received = 0;

static void on_message(DWORD_PTR value, DWORD event, const BYTE* text, const tagWIRELESS_MESSINFO* info) {
  (void)value;
  if (event != 1) return;
  printf("%lu %lu %lu %lu ", (unsigned long)info->source_primary, (unsigned long)info->source_secondary,
         (unsigned long)info->kind, (unsigned long)info->error_indicator);
  for (DWORD i = 0; i < info->length; ++i) printf("%02x", text[i]);
  printf("\n");
  fflush(stdout);
  ++received;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: receive_messages CLASSKEY COUNT SECONDS [ADDRESS...]\n");
    return 2;
  }
  const int count = atoi(argv[2]);
  const time_t deadline = time(NULL) + atoi(argv[3]);
  HWIRELESSCTX context = NULL;
  LONG code = CreateWirelessDeviceContext(argv[1], &context);
  if (code != RECVDEV_OK) {
    fprintf(stderr, "no device context: code %ld\n", (long)code);
    return 1;
  }
  RegisterCallback(context, on_message, 0);
  for (int i = 4; i < argc; ++i) {
    tagWIRELESS_SOURCE source = {sizeof source, 0, (DWORD)strtoul(argv[i], NULL, 0), 0, 0};
    if (AddSource(context, &source) != 0) fprintf(stderr, "source %s refused\n", argv[i]);
  }
  /* The callback comes from this thread's message dispatch; a timer wakes the loop to look at
     the clock. */
  SetTimer(NULL, 0, 200, NULL);
  MSG msg;
  while (received < count && time(NULL) < deadline && GetMessageA(&msg, NULL, 0, 0) > 0) DispatchMessageA(&msg);
  code = DeleteDeviceContext(context);
  fprintf(stderr, "%d of %d messages; DeleteDeviceContext gave %ld\n", received, count, (long)code);
  return received >= count && code == RECVDEV_OK ? 0 : 3;
}
