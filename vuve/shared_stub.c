/* libvuve.so carries the whole of vuve_core; this unit only gives the shared
 * library target a source of its own. */
