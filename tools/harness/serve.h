// `dunmarrow-harness serve`: the core and the embedded interface over loopback HTTP, so the
// same interface runs in a browser for tests.
//
//   GET  /?token=T      sets the HttpOnly, SameSite=Strict cookie dunmarrow_token and serves index.html
//   GET  /<asset>       the embedded interface (the same table the window serves)
//   POST /invoke/NAME   body: the JSON arguments object; 200 with {"ok":true,"value":...} or
//                       {"ok":false,"error":"text"}
//   GET  /events        text/event-stream, one "event: NAME\ndata: JSON\n\n" per event of the core
//   POST /emit/NAME     only with --test-events: emits NAME with the JSON body as payload through the
//                       core's event path, so tests can drive the interface's event listeners
//
// Bound to 127.0.0.1 only. Every request must carry the token, as the cookie or as the header
// X-Dunmarrow-Token (only "GET /?token=T" may carry it in the query); anything else gets 403, as
// does a Host header that names another host. The first line on stdout is
// "serving http://127.0.0.1:PORT/?token=TOKEN". SIGINT or SIGTERM stops the server.
#pragma once

namespace dm::harness {

// port 0: a free port chosen by the system. Returns the process's exit status.
int run_serve(int port, bool test_events = false);

}  // namespace dm::harness
