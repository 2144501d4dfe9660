-- A small knowledge pack: a few chunks of each domain, with versions, keys,
-- dotted identifiers and Korean text, plus entities and relations.
insert into chunks(id, domain, kind, version, key, title, text, source, idents) values
(1, 'k8s', 'k8s_doc', '1.34', 'Deployment', 'Deployment',
 'A Deployment provides declarative updates for Pods and ReplicaSets. The pod template sits under spec.template.spec.',
 'kubernetes.io/docs/deployment', 'spec.template.spec metadata.labels apps/v1 replicas'),
(2, 'eks', 'eks_doc', '', 'eks-cluster', 'EKS cluster',
 'An Amazon EKS cluster runs the Kubernetes control plane. Node groups join it.',
 'docs.aws.amazon.com/eks', 'spec.nodegroup.name cluster-name'),
(3, 'k8s', 'k8s_doc', '1.33', 'Deployment', 'Deployment (1.33)',
 'Deployment of the older release: rolling updates replace pods gradually.',
 'kubernetes.io/docs/1.33/deployment', 'spec.strategy.type'),
(4, 'cicd', 'gha_doc', '', 'actions/checkout', 'actions/checkout',
 'Checks out your repository under $GITHUB_WORKSPACE so the workflow can access it.',
 'github.com/actions/checkout', 'actions/checkout@v4 with.fetch-depth'),
(5, 'awscli', 'aws_command', '', 's3 ls', 'aws s3 ls',
 'Lists S3 objects and common prefixes under a prefix or all S3 buckets. Use --recursive to list every object.',
 'awscli/s3/ls', 's3 ls --recursive --human-readable --summarize'),
(6, 'awscli', 'aws_command', '', 's3 cp', 'aws s3 cp',
 'Copies a local file or S3 object to another location locally or in S3. 업로드 할 때 쓴다.',
 'awscli/s3/cp', 's3 cp --recursive --acl'),
(7, 'terraform', 'tf_doc', '', 'aws_s3_bucket', 'aws_s3_bucket',
 'Provides a S3 bucket resource. Example Usage: resource "aws_s3_bucket" "b" { bucket = "my-bucket" }',
 'registry.terraform.io/aws_s3_bucket', 'aws_s3_bucket bucket force_destroy'),
(8, 'terraform', 'tf_doc', '', 'aws_instance', 'aws_instance',
 'Provides an EC2 instance resource. Instances can be created, updated and deleted.',
 'registry.terraform.io/aws_instance', 'aws_instance ami instance_type'),
(9, 'awscli', 'aws_example', '', 'ec2 create-snapshot', 'EBS 스냅샷 만들기',
 'EBS 볼륨의 스냅샷을 만든다. aws ec2 create-snapshot --volume-id vol-1234 --description "daily"',
 'awscli/examples/ec2/create-snapshot', 'ec2 create-snapshot --volume-id --description'),
(10, 'k8s', 'k8s_doc', '', 'Service', 'Service',
 'A Service exposes pods on the network. Port and targetPort map traffic; metadata.labels select pods.',
 'kubernetes.io/docs/service', 'spec.ports.targetPort metadata.labels'),
(11, 'awscli', 'aws_command', '', 's3 ls', 'aws s3 ls (second part)',
 'Second part of the s3 ls page: output columns.',
 'awscli/s3/ls#2', 's3 ls'),
(12, 'k8s', 'k8s_doc', '1.34', 'Ingress', 'Ingress',
 NULL,
 'kubernetes.io/docs/ingress', 'spec.rules.http');

insert into entities(type, name, data, domain, version) values
('aws_command', 's3 ls', '{"options": ["--recursive", "--human-readable", "--summarize"], "required": []}', 'awscli', ''),
('aws_service', 's3', '{"title": "Amazon Simple Storage Service"}', 'awscli', ''),
('k8s_kind', 'Deployment', '{"apiVersion": "apps/v1"}', 'k8s', '1.34');

insert into relations(src, dst, rel) values
('aws_s3_bucket', 's3', 'same_as'),
('Deployment', 'deploy', 'same_as');
