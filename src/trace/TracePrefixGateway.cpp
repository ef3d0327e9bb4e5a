// Links the gateway's trace prefix into Pellgate.
namespace trace {
const char* Prefix() { return "VELKOR: "; }
}  // namespace trace
