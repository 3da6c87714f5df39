// fwinstall PARTITION IMAGE: write one component of a firmware image to
// the MTD partition labelled PARTITION.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fatal.h"
#include "image.h"
#include "mtd/mtd.h"

static const char *base_name(const char *path)
{
	const char *slash = strrchr(path, '/');

	return slash ? slash + 1 : path;
}

static void read_header_or_die(int image_fd, const char *image_path,
			       struct image_header *h)
{
	switch (read_image_header(image_fd, h)) {
	case IMAGE_OK:
		return;
	case IMAGE_SEEK_ERROR:
		fatal("lseek error \n");
	case IMAGE_READ_ERROR:
		fatal("read error on %s: %s\n", image_path, strerror(errno));
	case IMAGE_SHORT_HEADER:
		fatal("bad image %s: too short for its header\n", image_path);
	default:
		fatal("bad image %s: too short for its length table\n",
		      image_path);
	}
}

// Checks the component against the image before anything is erased,
// then looks the partition up and writes it. A partition that is not
// listed ends the run quietly.
static int install(int part, int image_fd, const char *image_path,
		   const struct image_header *h)
{
	off_t image_size = lseek(image_fd, 0, SEEK_END);
	if (image_size < 0)
		fatal("lseek error \n");
	const char *why = check_component(h, part, image_size);
	if (why)
		fatal("bad image %s: %s %s\n", image_path,
		      partition_names[part], why);

	char key[SEARCH_KEY_SIZE];
	search_key(part, key);
	int mtd_index = find_mtd_index(key);
	if (mtd_index == -1)
		return 0;
	struct component c = select_component(h, part);
	return write2mtd(mtd_index, image_fd, c.len, image_path,
			 (int32_t)c.offset) == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
	struct image_header h;

	if (argc > 0 && argv[0][0])
		progname = base_name(argv[0]);
	if (argc < 3)
		fatal("usage: %s Kimage|Rimage|Dimage|Cimage IMAGE\n", progname);
	const char *image_path = argv[2];
	int image_fd = open(image_path, O_RDONLY);
	if (image_fd < 0)
		fatal("can't open file %s\n", image_path);
	read_header_or_die(image_fd, image_path, &h);
	printf("%d\t%d\t%d\n", h.kimage_len, h.rimage_len, h.cimage_len);

	int part = partition_index(argv[1]);
	if (part < 0)
		fatal("Please enter mtd partition name\n");
	int status = 0;
	if (select_component(&h, part).len != 0)
		status = install(part, image_fd, image_path, &h);
	close(image_fd);
	return status;
}
