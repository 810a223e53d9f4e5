// An empty program, the yardstick of the tool's start-up: built linked like
// the tool (empty_tool) and, for comparison, also with libcurl (empty_curl).
int main() {
    return 0;
}
