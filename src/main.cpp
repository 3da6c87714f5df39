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
	int rc = read_image_header(image_fd, h);

	if (rc == IMAGE_OK)
		return;
	if (rc == IMAGE_SEEK_ERROR)
		fatal("lseek error \n");
	if (rc == IMAGE_READ_ERROR)
		fatal("read error on %s: %s\n", image_path, strerror(errno));
	fatal("bad image %s: %s\n", image_path, header_problem(rc));
}

// Checks the component against the image before anything is erased,
// then looks the partition up and writes it. A zero length, or a
// partition that is not listed, ends the run quietly.
static int install(int part, int image_fd, const char *image_path,
		   const struct image_header *h)
{
	struct component c;
	const char *why = install_verdict(image_fd, h, part, &c);

	if (why == image_lseek_error)
		fatal("lseek error \n");
	if (why)
		fatal("bad image %s: %s %s\n", image_path,
		      partition_names[part], why);
	if (c.len == 0)
		return 0;

	char key[SEARCH_KEY_SIZE];
	search_key(part, key);
	int mtd_index = find_mtd_index(key);
	if (mtd_index == -1)
		return 0;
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
	int status = install(part, image_fd, image_path, &h);
	close(image_fd);
	return status;
}
