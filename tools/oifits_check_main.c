/* oifits-check: `oifits check` on its own until the `oifits` program has
 * its subcommands. */
int cmd_check(int argc, char *argv[]);

int main(int argc, char *argv[]) { return cmd_check(argc - 1, argv + 1); }
