-- Names for the reference builder: entities of every type the catalogs read,
-- same-as relations, and one or two chunks per kind the contexts read.
insert into entities(type, name, data, domain, version) values
('aws_service', 's3api', '{"full_name": "Amazon Simple Storage Service"}', 'awscli', ''),
('aws_service', 'ec2', '{"full_name": "Amazon Elastic Compute Cloud"}', 'awscli', ''),
('aws_service', 'iam', '{"full_name": "AWS Identity and Access Management"}', 'awscli', ''),
('aws_service', 'sts', '{"full_name": "AWS Security Token Service"}', 'awscli', ''),
('aws_service', 'logs', '{"full_name": "Amazon CloudWatch Logs"}', 'awscli', ''),
('aws_service', 'ssm', '{"full_name": "Amazon Service"}', 'awscli', ''),
('aws_service', 'sns', 'not json', 'awscli', ''),
('aws_service', 'kinesis', '{"full_name": 7}', 'awscli', ''),
('aws_service', 'ec2-instance-connect', '{"full_name": "EC2 Instance Connect"}', 'awscli', ''),
('aws_service', 'mq', '{}', 'awscli', ''),
('aws_command', 'aws s3api create-bucket', '{"options": ["acl", "bucket", "create-bucket-configuration", "cli-input-json", 7, "generate-cli-skeleton"], "required": ["bucket"], "enums": {"acl": ["private", "public-read"], "object-ownership": ["BucketOwnerEnforced"]}}', 'awscli', ''),
('aws_command', 'aws s3api delete-bucket', '{"options": {"bucket": {}, "expected-bucket-owner": {}}, "required": ["bucket"]}', 'awscli', ''),
('aws_command', 'aws s3api put-bucket-versioning', '{"options": ["bucket", "versioning-configuration"], "required": ["bucket", "versioning-configuration"], "enums": {"mfa-delete": ["Enabled", "Disabled"]}}', 'awscli', ''),
('aws_command', 'aws s3api list-buckets', '{"options": [], "required": []}', 'awscli', ''),
('aws_command', 'aws s3 cp', '{"options": ["recursive", "acl"], "required": "bucket"}', 'awscli', ''),
('aws_command', 'aws ec2 describe-instances', '{"options": ["instance-ids", "filters", "dry-run"], "required": []}', 'awscli', ''),
('aws_command', 'aws ec2 describe-instance-status', '{"options": ["instance-ids"]}', 'awscli', ''),
('aws_command', 'aws ec2 run-instances', 'not json', 'awscli', ''),
('aws_command', 'aws ec2 create-volume', '{"options": ["size", "volume-type"], "enums": {"volume-type": ["gp2", "gp3", 1]}}', 'awscli', ''),
('aws_command', 'aws iam create-role', '{"options": ["role-name", "assume-role-policy-document"], "required": ["role-name", "assume-role-policy-document"]}', 'awscli', ''),
('aws_command', 'aws s3api put-bucket-acl', '{"options": ["acl", "bucket"], "enums": {"acl": ["private", "authenticated-read"]}}', 'awscli', ''),
('aws_command', 'aws ec2 modify-instance-attribute', '{"options": ["opt-01", "opt-02", "cli-input-yaml", "opt-03", "opt-04", "opt-05", "opt-06", "opt-07", "opt-08", "opt-09", "opt-10", "opt-11", "opt-12", "opt-13", "opt-14", "opt-15", "opt-16", "opt-17", "opt-18", "opt-19", "opt-20", "opt-21", "opt-22", "opt-23", "opt-24", "opt-25", "opt-26", "opt-27", "opt-28", "opt-29", "opt-30", "opt-31", "opt-32", "opt-33", "opt-34", "opt-35", "opt-36", "opt-37", "opt-38", "opt-39", "opt-40", "opt-41", "opt-42", "opt-43", "opt-44", "opt-45"]}', 'awscli', ''),
('aws_command', 'aws logs tail', '{"options": ["follow", "since"]}', 'awscli', ''),
('tf_resource', 'aws_s3_bucket', '{}', 'terraform', ''),
('tf_resource', 'aws_s3_bucket_versioning', '{}', 'terraform', ''),
('tf_resource', 'aws_instance', '{}', 'terraform', ''),
('tf_resource', 'aws_ebs_volume', '{}', 'terraform', ''),
('tf_data', 'aws_ami', '{}', 'terraform', ''),
('k8s_kind', 'apps/v1 Deployment', '{"schema": "io.k8s.api.apps.v1.Deployment"}', 'k8s', '1.34'),
('k8s_kind', 'extensions/v1beta1 Deployment', '{"schema": "io.k8s.api.extensions.v1beta1.Deployment"}', 'k8s', '1.34'),
('k8s_kind', 'v1 Service', '{"schema": "io.k8s.api.core.v1.Service"}', 'k8s', '1.34'),
('k8s_kind', 'v1 Service', 'not json', 'k8s', '1.34'),
('k8s_kind', 'v1 ConfigMap', '{"other": 1}', 'k8s', '1.34'),
('k8s_kind', 'karpenter.sh/v1beta1 NodePool', '{}', 'eks', 'crd'),
('k8s_kind', 'karpenter.sh/v1 NodePool', '{}', 'eks', 'crd'),
('k8s_kind', 'karpenter.k8s.aws/v1alpha1 EC2NodeClass', '{}', 'eks', 'crd'),
('k8s_kind', 'karpenter.k8s.aws/v1beta1 EC2NodeClass', '{}', 'eks', 'crd'),
('k8s_kind', 'elbv2.k8s.aws/v1beta1 TargetGroupBinding', '{}', 'eks', 'crd'),
('k8s_kind', 'eksctl.io/v1alpha5 ClusterConfig', '{}', 'eks', 'crd'),
('k8s_kind', 'example.com/v1 Ingress.Class', '{}', 'eks', 'crd'),
('k8s_kind', 'kafka.strimzi.io/v1beta2 Kafka', '{}', 'eks', 'crd'),
('gh_action', 'actions/checkout', '{}', 'cicd', ''),
('gh_action', 'aws-actions/configure-aws-credentials', '{}', 'cicd', ''),
('gh_action', 'Docker/Build-Push-Action', '{}', 'cicd', ''),
('gh_action', 'actions/upload-artifact', '{}', 'cicd', ''),
('gh_action', 'actions/download-artifact', '{}', 'cicd', ''),
('gh_command', 'gh pr create', '{}', 'cicd', ''),
('gh_command', 'gh pr merge', '{}', 'cicd', ''),
('gh_command', 'gh release create', '{}', 'cicd', ''),
('docker_command', 'docker run', '{}', 'cicd', ''),
('docker_command', 'docker buildx build', '{}', 'cicd', ''),
('docker_command', 'docker image ls', '{}', 'cicd', ''),
('dockerfile_instruction', 'HEALTHCHECK', '{}', 'cicd', ''),
('dockerfile_instruction', 'COPY', '{}', 'cicd', ''),
('gh_action', 'not/cicd', '{}', 'other', '');

insert into relations(src, dst, rel) values
('aws_s3_bucket', 'aws s3api create-bucket', 'same_as'),
('aws s3api delete-bucket', 'aws_s3_bucket', 'same_as'),
('aws_s3_bucket', 'aws s3api list-buckets', 'same_as'),
('aws_s3_bucket_versioning', 'aws s3api put-bucket-versioning', 'same_as'),
('aws_ebs_volume', 'aws ec2 create-volume', 'same_as'),
('aws_instance', 'aws ec2 run-instances', 'same_as'),
('aws_instance', 'aws ec2 describe-instances', 'same_as'),
('aws_s3_bucket', 'aws s3api get-bucket-acl', 'related'),
('aws s3api put-bucket-acl', 'aws_s3_bucket', 'same_as');

insert into chunks(id, domain, kind, version, key, title, text, source, idents) values
(1, 'eks', 'eks_guide', '', 'karpenter-nodepool', 'Karpenter NodePool', 'A NodePool sets constraints on the nodes Karpenter creates. 노드 그룹 대신 NodePool을 쓴다.', 'docs.aws.amazon.com/eks/karpenter', 'NodePool spec.template.spec.nodeClassRef'),
(2, 'eks', 'eks_doc', '', 'access-entries', 'EKS access entries', 'Access entries grant IAM principals access to the cluster.', 'docs.aws.amazon.com/eks/access-entries', 'access-entry'),
(3, 'awsdoc', 'aws_doc_ko', '', 's3-versioning', 'S3 버전 관리', 'S3 버킷의 버전 관리를 켜면 객체의 이전 버전이 보존된다.', 'docs.aws.amazon.com/ko_kr/s3/versioning', 'versioning'),
(4, 'awsdoc', 'aws_doc_ko', '', 'ec2-instances', 'EC2 인스턴스', 'EC2 인스턴스는 클라우드의 가상 서버다. 버킷과는 관계없다.', 'docs.aws.amazon.com/ko_kr/ec2/instances', 'instance'),
(5, 'awsdoc', 'aws_doc_ko', '', 'iam-roles', 'IAM 역할', 'IAM 역할은 임시 자격 증명을 준다.', 'docs.aws.amazon.com/ko_kr/iam/roles', 'role');

insert into chunks(id, domain, kind, version, key, title, text, source, idents) values
(6, 'terraform', 'tf_schema', '', 'aws_s3_bucket', 'aws_s3_bucket schema', 'aws_s3_bucket
bucket (Optional) 버킷 이름
acl (Optional, Deprecated) canned ACL
object_ownership (Optional)', 'registry/aws_s3_bucket', 'aws_s3_bucket bucket acl'),
(7, 'terraform', 'tf_schema', '', 'aws_s3_bucket_versioning', 'aws_s3_bucket_versioning schema', 'aws_s3_bucket_versioning
bucket (Required)
versioning_configuration (Required) block
mfa_delete (Optional)', 'registry/aws_s3_bucket_versioning', 'aws_s3_bucket_versioning versioning_configuration'),
(8, 'terraform', 'tf_schema', '', 'aws_eks_cluster', 'aws_eks_cluster schema', 'aws_eks_cluster
name (Required)
role_arn (Required)
access_config (Optional) block', 'registry/aws_eks_cluster', 'aws_eks_cluster role_arn access_config'),
(9, 'terraform', 'tf_doc', '', 'aws_s3_bucket', 'aws_s3_bucket Example Usage', 'resource "aws_s3_bucket" "example" {
  bucket = "my-tf-test-bucket"
}', 'registry/aws_s3_bucket#example', 'aws_s3_bucket'),
(10, 'terraform', 'tf_guide', '', 'version-6-upgrade', 'Version 6 upgrade guide', 'aws_s3_bucket acl and versioning moved to separate resources.', 'registry/guides/version-6', 'aws_s3_bucket_acl'),
(11, 'house', 'house_tf', '', 'house-tf-tags', '하우스 규칙: 태그', '모든 리소스에 default_tags를 쓴다.', 'house/tf', 'default_tags'),
(12, 'eks', 'eks_module', '', 'terraform-aws-modules/eks/aws//cluster_name', 'eks module input cluster_name', 'cluster_name (string) Name of the EKS cluster.', 'registry/modules/eks', 'cluster_name'),
(13, 'k8s', 'k8s_schema', '1.34', 'io.k8s.api.apps.v1.Deployment', 'Deployment schema', 'io.k8s.api.apps.v1.Deployment
apiVersion, kind, metadata, spec (DeploymentSpec)', 'openapi/1.34', 'apps/v1 Deployment'),
(14, 'k8s', 'k8s_schema', '1.34', 'io.k8s.api.apps.v1.DeploymentSpec', 'DeploymentSpec schema', 'io.k8s.api.apps.v1.DeploymentSpec
replicas (integer)
selector (required)
template (required)', 'openapi/1.34', 'spec.replicas spec.template'),
(15, 'k8s', 'k8s_schema', '1.34', 'io.k8s.api.core.v1.Service', 'Service schema', 'io.k8s.api.core.v1.Service
spec.ports (array)', 'openapi/1.34', 'v1 Service spec.ports'),
(16, 'k8s', 'k8s_doc', '', 'deployments', 'Deployments', 'A Deployment manages a set of Pods to run an application workload.', 'kubernetes.io/docs/deployment', 'Deployment'),
(17, 'eks', 'eks_crd', '', 'karpenter.sh/v1 NodePool', 'NodePool CRD', 'karpenter.sh/v1 NodePool
spec.template.spec.nodeClassRef (required)
spec.limits', 'karpenter/crds', 'NodePool'),
(18, 'eks', 'eks_crd', '', 'karpenter.sh/v1 NodePool disruption', 'NodePool disruption', 'karpenter.sh/v1 NodePool disruption
spec.disruption.consolidationPolicy', 'karpenter/crds', 'NodePool disruption'),
(19, 'eks', 'eksctl_schema', '', 'ClusterConfig', 'eksctl ClusterConfig', 'ClusterConfig
metadata, managedNodeGroups, accessConfig, addons', 'eksctl/schema', 'ClusterConfig'),
(20, 'eks', 'eksctl_schema', '', 'ManagedNodeGroup', 'eksctl ManagedNodeGroup', 'ManagedNodeGroup
name, instanceType, desiredCapacity', 'eksctl/schema', 'ManagedNodeGroup'),
(21, 'awscli', 'aws_command', '', 'aws s3api create-bucket', 'aws s3api create-bucket', 'Creates a new S3 bucket.
--bucket (required)
--acl', 'awscli/s3api/create-bucket', 'aws s3api create-bucket --bucket --acl'),
(22, 'awscli', 'aws_command', '', 'aws s3api put-bucket-versioning', 'aws s3api put-bucket-versioning', 'Sets the versioning state of an existing bucket.
--bucket (required)
--versioning-configuration (required)', 'awscli/s3api/put-bucket-versioning', 'aws s3api put-bucket-versioning --versioning-configuration'),
(23, 'awscli', 'aws_command', '', 'aws ec2 describe-instances', 'aws ec2 describe-instances', 'Describes the specified instances or all instances.
--instance-ids
--filters', 'awscli/ec2/describe-instances', 'aws ec2 describe-instances --filters'),
(24, 'awscli', 'aws_example', '', 'aws s3api create-bucket', 'aws s3api create-bucket example', 'aws s3api create-bucket --bucket my-bucket --region us-east-1', 'awscli/examples/s3api/create-bucket', 'aws s3api create-bucket'),
(25, 'awscli', 'aws_example', '', 'aws ec2 describe-instances', 'aws ec2 describe-instances example', '', 'awscli/examples/ec2/describe-instances', 'aws ec2 describe-instances'),
(26, 'cicd', 'gha_syntax', '', 'permissions', 'permissions', 'permissions: id-token: write lets the job request an OIDC token.', 'docs.github.com/actions/syntax#permissions', 'permissions id-token'),
(27, 'cicd', 'gha_syntax', '', 'jobs.<job_id>.strategy.matrix', 'matrix', 'jobs.<job_id>.strategy.matrix include exclude fail-fast', 'docs.github.com/actions/syntax#matrix', 'strategy matrix'),
(28, 'cicd', 'gha_syntax', '', 'on[]', 'on', 'on: push pull_request workflow triggers', 'docs.github.com/actions/syntax#on', 'on push'),
(29, 'cicd', 'gha_syntax', '', 'jobs.<job_id>.runs-on', 'runs-on', 'jobs.<job_id>.runs-on selects the runner of a workflow job.', 'docs.github.com/actions/syntax#runs-on', 'runs-on'),
(30, 'cicd', 'compose_syntax', '', 'services.depends_on', 'depends_on', 'depends_on with condition: service_healthy waits for a healthy service.', 'compose-spec/depends_on', 'depends_on service_healthy'),
(31, 'cicd', 'gha_action', '', 'aws-actions/configure-aws-credentials', 'configure-aws-credentials', 'aws-actions/configure-aws-credentials@v4 inputs: role-to-assume, aws-region', 'github.com/aws-actions/configure-aws-credentials', 'role-to-assume'),
(32, 'cicd', 'gha_action', '', 'actions/checkout', 'checkout', 'actions/checkout@v4 inputs: fetch-depth, ref', 'github.com/actions/checkout', 'fetch-depth'),
(33, 'cicd', 'gha_action_doc', '', 'aws-actions/configure-aws-credentials#oidc', 'OIDC 설정', 'OIDC로 AWS 역할을 맡는 workflow 예.', 'github.com/aws-actions/configure-aws-credentials#oidc', 'oidc'),
(34, 'cicd', 'gh_command', '', 'gh pr create', 'gh pr create', 'gh pr create [flags]
--draft --title --body', 'gh manual', 'gh pr create --draft'),
(35, 'cicd', 'docker_command', '', 'docker run', 'docker run', 'docker run [OPTIONS] IMAGE
--rm -it --name', 'docker manual', 'docker run --rm'),
(36, 'cicd', 'dockerfile_ref', '', 'HEALTHCHECK', 'HEALTHCHECK', 'HEALTHCHECK [OPTIONS] CMD command', 'docs.docker.com/reference/dockerfile#healthcheck', 'HEALTHCHECK'),
(37, 'cicd', 'gha_example', '', 'deploy-ecr', 'ECR에 이미지 배포 workflow', 'jobs: deploy: runs-on: ubuntu-latest steps: configure-aws-credentials amazon-ecr-login', 'examples/deploy-ecr', 'workflow ecr'),
(38, 'cicd', 'gha_doc', '', 'oidc-aws', 'AWS OIDC 연동', 'GitHub Actions workflow에서 OIDC로 AWS에 로그인한다.', 'docs.github.com/actions/oidc-aws', 'oidc aws'),
(39, 'cicd', 'gh_doc', '', 'gh-pr', 'gh pr', 'gh pr 명령으로 pull request를 만든다.', 'cli.github.com/manual/gh_pr', 'gh pr'),
(40, 'cicd', 'docker_doc', '', 'docker-build', 'docker build', 'docker build로 이미지를 만든다. Dockerfile의 HEALTHCHECK.', 'docs.docker.com/build', 'docker build');
