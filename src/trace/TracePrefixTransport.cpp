// Links the transport plug-in's trace prefix into Pelltrans.
namespace trace {
const char* Prefix() { return "XPPELL: "; }
}  // namespace trace
