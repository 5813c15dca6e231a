/*
 * The peer measured against: Debian's libdt-utils, the live-tree
 * devicetree library of barebox. Its header is C only (it uses C++
 * keywords as names), so this C unit wraps the few calls the benchmark
 * makes behind plain functions.
 */
#ifndef LIBDT_PEER_H
#define LIBDT_PEER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct device_node; /* the peer's live-tree node */

/* The blob turned into a live tree; NULL when the peer refuses it. */
struct device_node *libdt_unflatten(const void *blob);
/* Frees a tree from libdt_unflatten, every node below it included. */
void libdt_free_tree(struct device_node *root);
/* The node at path, or NULL. */
const struct device_node *libdt_find(struct device_node *root, const char *path);
/* Sets "bootargs" of "/chosen" (created when missing); 0 on success. */
int libdt_set_bootargs(struct device_node *root, const char *value);
/* Adds a child of the root; 0 on success. */
int libdt_add_root_child(struct device_node *root, const char *name);
/* The tree flattened into a new blob (free it with libdt_free_blob); NULL on failure. */
void *libdt_flatten(struct device_node *root);
void libdt_free_blob(void *blob);
/* Visits every node of the tree in document order; returns how many. */
long libdt_count_nodes(const struct device_node *root);
/* The same walk reading every node's full path; returns their total length. */
long libdt_total_path_bytes(const struct device_node *root);

#ifdef __cplusplus
}
#endif

#endif
