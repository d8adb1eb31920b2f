/* Ids of Quorvane.exe's own resources, shared by its resource script and the
   code that loads them (plain macros: windres reads this file too). */
#ifndef QUORVANE_RESOURCE_IDS_H
#define QUORVANE_RESOURCE_IDS_H

/* The application icon; the lowest id, so Explorer shows it for the file. */
#define QUORVANE_ICON_ID 1

#endif
