// Program entry (filled by the thread layer).
int main() { return 0; }
